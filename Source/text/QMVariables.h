// The calling thread's named variables and stacks, members of the per-thread block.
#ifndef QM_VARIABLES_H
#define QM_VARIABLES_H

#include <map>
#include <stack>
#include <string>
#include <vector>

// Named texts; an absent name and the empty text mean the same.
extern thread_local std::map<std::string, std::string> g_variables;
// Named last-in-first-out stacks of texts; an absent name is an empty stack.
extern thread_local std::map<std::string, std::stack<std::string, std::vector<std::string>>> g_stacks;

#endif  // QM_VARIABLES_H
