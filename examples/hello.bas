Rem The first program: a greeting on the screen.
Print "Hello, world!"
Print "Welcome to VQ-Basic."
