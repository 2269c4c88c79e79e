Rem The card side of the string store: Store keeps a text in the card's EEPROM, Fetch answers it
Rem and its length.
Eeprom Stored As String

Command &H80 &H04 Store(s As String)
    Stored = s
End Command

Command &H80 &H06 Fetch(n As Byte, s As String)
    s = Stored
    n = Len(Stored)
End Command
