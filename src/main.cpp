/*
 * Entry point: everything happens in ostrel::run, which never returns.
 */
#include "lib/run.hpp"

int main() { ostrel::run(); }
