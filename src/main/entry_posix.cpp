#include "main/run_main.h"
#include "platform/process_exit.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // Threads of the instance may still run (an upload in the HTTP client): no exit-time
    // teardown under them. The instance has removed its own files by now.
    platform::end_process_now(app::run_main(args));
}
