// Rzandrel.so is the core library as a whole; this unit only gives the
// shared-library target a source of its own.
