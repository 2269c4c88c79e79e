Rem Files: a text file written, extended, found by its name and read back line by line; typed
Rem values written and read back; a file of fixed six-byte records changed in place with Seek,
Rem Get and Put; records of a type of our own.
Option Explicit
Type Entry
    age As Integer
    forename As String * 6
End Type
Public text As String, count As Integer, record As String * 6
Public person As Entry
Public small As Integer, negative As Integer, large As Long, word As String, number As Integer

Open "notes.txt" For Output As #1
Print #1, "first line"
Print #1, "number"; 42
Close #1
Open "notes.txt" For Append As #1
Print #1, "added later"
Close #1

Open "notes.txt" For Input As #1
count = 0
Do While Not EOF(1)
    Line Input #1, text
    count = count + 1
    Print count; ": "; text
Loop
Close #1
Print "Lines:"; count
Print "Files named notes*:"; Dir("notes*"); "first: "; Dir("notes*", 1)
number = Open "notes.txt" For Input
Print "Opened as file"; number; "the first five bytes: "; Input(5, #number)
Close #number

Open "values.bin" For Output As #2
Write #2, 200, -1, 40000, "text"
Close #2
Open "values.bin" For Input As #2
Input #2, small, negative, large, word
Close #2
Print "Values:"; small; negative; large; word

Open "records.dat" For Binary As #3
Put #3, , "alpha "
Put #3, , "beta  "
Put #3, , "gamma "
Put #3, 7, "BETA!!"
Seek #3, 1
For count = 1 To 3
    Get #3, , record
    Print "["; record; "]";
Next
Print
Get #3, 13, record
Print "At byte 13: "; record
Close #3

Open "records.dat" For Random As #4 Len = 6
Get #4, 2, record
Print "Record 2: "; record
Put #4, 3, "G"
Get #4, 3, record
Print "Record 3: ["; record; "]"
Close #4

Open "people.dat" For Random As #5 Len = Len(Entry)
person.age = 36
person.forename = "Ada"
Put #5, 1, person
person.age = 41
person.forename = "Grace"
Put #5, 2, person
Get #5, 1, person
Print "Entry 1:"; person.age; person.forename
Close #5

Open "missing.txt" For Input As #5
Print "Opening a missing file: error"; FileError
