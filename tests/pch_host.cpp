// Host of the test programs' shared precompiled header (see tests/CMakeLists.txt);
// it is never run.
int main() { return 0; }
