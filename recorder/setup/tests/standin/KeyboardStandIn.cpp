// Stands in for the on-screen keyboard in the tests: it runs until it is
// ended, and at most 60 seconds.
#include <chrono>
#include <thread>

int main()
{
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
}
