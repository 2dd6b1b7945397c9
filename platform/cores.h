#pragma once
// How many processors this process may run on.

// The processors the process is allowed to run on (its affinity), at least 1.
int usableCores();
