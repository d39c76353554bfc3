// A test module without the entry point.
extern "C" {
__attribute__((visibility("default"))) int comtest_NoEntry = 1;
}
