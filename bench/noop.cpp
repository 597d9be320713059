// The floor for a process start: the latency benchmark compares `vorn hook-check` with this.
int main() {}
