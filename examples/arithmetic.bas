Rem Integer and Long arithmetic, and how numbers are printed: a space in front of a number
Rem that is not negative, and a space after every number.
Option Implicit
a% = 17
b% = 5
Print "a + b ="; a% + b%
Print "a - b ="; a% - b%
Print "a * b ="; a% * b%
Print "a / b ="; a% / b%
Print "a Mod b ="; a% Mod b%
Print "-a ="; -a%
big& = 100000
Print "big * 3 ="; big& * 3
total& = 0
For i% = 1 To 100
    total& = total& + i%
Next
Print "1 + ... + 100 ="; total&
