Const Greeting = "Hi"
Const Codes = Chr$(1) + Chr$(2) + Chr$(3)
Const Alphabet = "abcdefghijklmnopqrstuvwx"
Const Limit = &H12345
Const Half = 0.5
Declare Command &H80 &H10 GetData()
Declare Sub Add(ByVal n As Integer, m As Long)
Dim Total As Long
Total = 8
Add 7, Total
Done:

Sub Add(ByVal n As Integer, m As Long)
  Dim k As Integer
  k = n
End Sub
