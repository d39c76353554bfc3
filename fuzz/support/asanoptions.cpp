// Sanitizer defaults of every fuzz target. The engine replaces operator new[] and delete[]
// with its own allocator, which keeps a freed block's free-list link in the block's first
// word: for an array of objects with destructors that word is the array cookie, which
// clang's address sanitizer marks unwritable after new[] as if its own allocator owned it.
// The engine's free would then be reported as an overflow; the cookie check is left off.
extern "C" const char* __asan_default_options() { return "poison_array_cookie=0"; }
