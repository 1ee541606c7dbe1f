const char *built_codec_library();

// The path differs per checkout; keeping it out of every test's compile line lets the compiler
// cache serve the tests of one checkout to another.
const char *built_codec_library() { return HC_BUILT_CODEC_LIBRARY; }
