Rem Arrays and procedures: a table with initial values, a Function that adds it up, a Sub that
Rem sorts it in place, an array sized at run time and a two-dimensional table. The procedures
Rem come first, each after those it calls; the main program follows them.
Option Explicit

Sub Swap(x As Integer, y As Integer)
    Dim keep As Integer
    keep = x
    x = y
    y = keep
End Sub

Sub SortUp(a() As Integer)
    Dim k As Integer, swapped As Integer
    Do
        swapped = False
        For k = LBound(a) To UBound(a) - 1
            If a(k) > a(k + 1) Then
                Swap a(k), a(k + 1)
                swapped = True
            End If
        Next
    Loop While swapped
End Sub

Function Total(a() As Integer) As Long
    Dim k As Integer, sum As Long
    sum = 0
    For k = LBound(a) To UBound(a)
        sum = sum + a(k)
    Next
    Total = sum
End Function

Sub PrintRow(title As String, a() As Integer)
    Dim k As Integer
    Print title;
    For k = LBound(a) To UBound(a)
        Print a(k);
    Next
    Print
End Sub

Public values(1 To 6) As Integer = 31, -4, 15, 9, 26, 0
Public squares() As Long
Public table(1 To 3, 1 To 4) As Integer
Public i As Integer, j As Integer

PrintRow "Before:", values()
Print "Sum:"; Total(values())
SortUp values()
PrintRow "Sorted:", values()
Print "Smallest:"; values(LBound(values)); "Largest:"; values(UBound(values))

ReDim squares(0 To 9)
For i = 0 To 9
    squares(i) = i * i
Next
Print "Squares up to"; UBound(squares); ":"; squares(UBound(squares))

For i = 1 To 3
    For j = 1 To 4
        table(i, j) = i * j
    Next
Next
For i = 1 To 3
    For j = 1 To 4
        Print table(i, j);
    Next
    Print
Next
