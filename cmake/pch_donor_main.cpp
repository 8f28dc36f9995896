// The test programs' donor of their shared precompiled header is a program
// itself, so the header is built with a program's flags (-fPIE).
int main() { return 0; }
