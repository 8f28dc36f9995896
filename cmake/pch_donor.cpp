// The translation unit that builds the shared precompiled headers of the
// test build (tvl_pch in cmake/tvl.cmake); it has nothing of its own.
int tvl_pch_donor_anchor() { return 0; }
