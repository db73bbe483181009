// Linked into the test drivers that use a network namespace, in the sanitizer build only. At exit the leak checker's
// tracer fails on these drivers (it crashes following their threads, which have run in the test's
// network namespace), so it is turned off in them; the program they start is still checked.
extern "C" int __lsan_is_turned_off() { return 1; }
