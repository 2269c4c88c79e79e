Rem The card side of the counter example: a count kept in the card's EEPROM. Each Increment
Rem command adds one and answers the new count; with quellaro -WC the count outlives the run.
Eeprom Count As Integer = 0

Command &H80 &H02 Increment(n As Integer)
    Count = Count + 1
    n = Count
End Command
