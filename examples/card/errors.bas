Rem The card side of the errors example: commands whose arithmetic fails answer the P-code
Rem error as the status word 64xx.
Command &H80 &H08 Divide(a As Integer, b As Integer)
    a = a / b
End Command

Command &H80 &H0A Square(a As Integer)
    a = a * a
End Command
