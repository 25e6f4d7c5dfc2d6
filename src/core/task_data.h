// One unit of work for a task thread: the queue (kind), a plain callback and the
// argument lists it is called with. Copied and moved by value.
#pragma once

#include <string>
#include <vector>

using TaskCallback = void (*)(std::vector<int>& ints, std::vector<double>& doubles, std::vector<std::string>& strings,
                              void* extra);

enum TaskKind { TASK_LIGHT = 0, TASK_HEAVY = 1 };

struct TaskData {
    int kind = 0;
    int reserved = 0;
    TaskCallback callback = nullptr;
    std::vector<int> ints;
    std::vector<double> doubles;
    std::vector<std::string> strings;
    void* extra = nullptr;
};
