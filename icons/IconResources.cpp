// Holds the compiled icon resources; a static library needs one source of its own.
