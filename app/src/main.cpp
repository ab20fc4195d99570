// The launcher's process entry.
int main() { return 0; }
