// Placeholder entry until the spine lands.
int main() { return 0; }
