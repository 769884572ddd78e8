# cmake -DF=FILE -P remove_rpath.cmake: what cmake --install does to a
# library built with a build-tree RUNPATH.
file(RPATH_REMOVE FILE "${F}")
