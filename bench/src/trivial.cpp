// The least a 32-bit program can do: start and end. The start-up benchmark
// runs six of them in a shell pipeline.
int main() { return 0; }
