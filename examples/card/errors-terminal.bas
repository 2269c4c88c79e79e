Rem The terminal side of the errors example: a division and a square, each once with a result
Rem and once with a P-code error.
Declare Command &H80 &H08 Divide(a As Integer, b As Integer)
Declare Command &H80 &H0A Square(a As Integer)
Option Implicit
ResetCard
a% = 17
Divide a%, 5
Print "17 / 5 ="; a%; "status "; Hex$(SW1); Right$("0" + Hex$(SW2), 2)
Divide a%, 0
Print "Division by zero: status "; Hex$(SW1); Right$("0" + Hex$(SW2), 2)
a% = 181
Square a%
Print "181 * 181 ="; a%; "status "; Hex$(SW1); Right$("0" + Hex$(SW2), 2)
a% = 182
Square a%
Print "182 * 182: status "; Hex$(SW1); Right$("0" + Hex$(SW2), 2)
