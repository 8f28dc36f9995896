/*
 * Passes the arguments on; when app_run returns, the exit status is 0.
 */
#include "app/app_run.h"

int main(int argc, char** argv) { tvl::app_run(argc, argv); }
