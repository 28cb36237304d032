// The floor of a headless run: a Windows program that starts and ends at once, timed like the
// capture program under the same Wine server.

int main() { return 0; }
