// Process entry point of the pipeline manager. Its 1 becomes the process
// status; the manager's own exit is for the dialogue's failures alone.
#include "service.h"

int main() { return service::main(); }
