// An in-memory kernel for tests: named files as byte arrays, counters of open handles and live
// allocations, and fault injection, so that a test can run an operation once per injection point
// and check that every path frees what it allocated and closes what it opened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace memkern {

struct Counts {
    int opens = 0;  // successful KernOpen calls
    int closes = 0; // KernClose calls on open handles
    int reads = 0;  // KernRead calls
    int writes = 0; // KernWrite calls
    int seeks = 0;
    int allocations = 0; // KernAlloc and KernCalloc calls, failed ones included
    int frees = 0;
    int badFrees = 0;   // KernFree of null or of a block the kernel did not hand out
    int badHandles = 0; // calls with a handle that is not open
};

// Forgets every file, handle, counter and fault.
void reset();

void setFile(const std::string &name, std::vector<uint8_t> bytes);
bool hasFile(const std::string &name);
std::vector<uint8_t> file(const std::string &name);
void removeFile(const std::string &name);

int openHandles();
int liveAllocations();
Counts counts();

// Fault injection, counting from the next call after the setting (1 is the next one); 0 turns
// the fault off. A failed allocation returns null; a short read or write transfers half of what
// was asked (rounded down) and reports that; a failed seek returns -1 and leaves the position.
void failAllocation(int k);
void shortRead(int k);
void shortWrite(int k);
void failSeek(int k);
// Makes every KernOpen fail.
void failOpen(bool fail);

// Position of an open handle, -1 when it is not open.
int32_t position(int32_t handle);

} // namespace memkern
