// Work that must be done however the program ends. It leaves with
// std::_Exit, which runs no atexit handler and no static destructor, so
// every place that ends it (quit, restart, a fatal start) calls
// run_process_end first; a normal exit (the tests) runs them too.
// Thread-safe; each piece of work runs once, the latest registered first.
#pragma once

#include <functional>

namespace tvl {

void at_process_end(std::function<void()> work);
void run_process_end();

}  // namespace tvl
