#pragma once
// Threads that outlive their task: a thread that has finished one waits for the next rather than
// ending, so a short task does not pay for a thread's start and end.
#include <functional>

// How many finished threads may wait for a task; a thread that finds them all taken ends.
int threadCacheLimit();

// How many finished threads wait for a task now.
int waitingThreads();

// Runs `task` on a waiting thread, or on a new one when none waits, and returns at once.
// Throws std::system_error when no thread waits and none can be started.
void runOnThread(std::function<void()> task);
