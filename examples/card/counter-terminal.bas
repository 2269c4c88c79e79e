Rem The terminal side of the counter example: three Increment commands and their answers.
Declare Command &H80 &H02 Increment(n As Integer)
Option Implicit
ResetCard
For i% = 1 To 3
    Increment n%
    Print "Count"; n%; "status "; Hex$(SW1); Right$("0" + Hex$(SW2), 2)
Next
