Rem Keyboard input: a whole line, two numbers from one line, a number with a fraction and a
Rem menu choice. The typed text stays on the screen after the question.
Option Explicit
Public who As String, a As Integer, b As Long, x As Single, choice As Integer

Print "Your name? ";
Line Input who
Print "Hello, "; who; "!"

Print "Two numbers? ";
Input a, b
Print "Sum:"; a + b

Print "A number with a fraction? ";
Input x
Print "Half of it:"; x / 2

Print "Choice (1-3)? ";
Input choice
Select Case choice
Case 1
    Print "You chose one."
Case 2, 3
    Print "You chose two or three."
Case Else
    Print "No such choice:"; choice
End Select
