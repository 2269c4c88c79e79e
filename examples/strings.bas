Rem Strings: joining, parts, case, length and conversions between text and numbers.
Option Implicit
first$ = "Selvandor"
second$ = "kit"
whole$ = first$ + " " + second$
Print whole$
Print "Length:"; Len(whole$)
Print Left$(whole$, 4); "|"; Right$(whole$, 3); "|"; Mid$(whole$, 5, 5)
Print UCase$(whole$); " "; LCase$("ABC")
Print "Code of S:"; Asc("S")
Print Chr$(65); Chr$(66); Chr$(67)
Print "[" + Str$(42) + "]"
Print Val&("123") + 1
