// A shared library that exports no resource table.
extern "C" int SentryTestNothing() { return 0; }
