/* SPDX-License-Identifier: MIT */
/* musl's crti.o defines _init and _fini with default visibility (glibc's
   marks them hidden), so every shared object linked with musl would export
   them, and one whose version script says "global: *" (Jansson's) exports
   them versioned, which puts them into the dynamic symbol table of every
   library linked against it. Read as an implicit linker script, this keeps
   both in the object (DT_INIT and DT_FINI still point at them) and out of
   its dynamic symbols, as glibc's crti.o does by itself. */
HIDDEN(_init = _init);
HIDDEN(_fini = _fini);
