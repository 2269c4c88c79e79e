Rem The terminal side of the string store: a text goes to the card and comes back.
Rem A command with a String asks for its longest answer (Le 251); a shorter answer ends in
Rem 61 and the number of bytes that came, as the reader reports every answer shorter than Le.
Declare Command &H80 &H04 Store(s As String)
Declare Command &H80 &H06 Fetch(n As Byte, s As String)
Option Implicit
ResetCard
t$ = "Selvandor"
Store t$
Print "Store status "; Hex$(SW1); Right$("0" + Hex$(SW2), 2)
Fetch n@, t$
Print "Fetched "; t$; " of"; n@; "characters, status "; Hex$(SW1); Right$("0" + Hex$(SW2), 2)
t$ = "VQ"
Store t$
Fetch n@, t$
Print "Fetched "; t$; " of"; n@; "characters"
