#pragma once
// Polls until done() holds, for about ten seconds; answers whether it held.
#include <chrono>
#include <thread>

template <class Done>
bool wait_until(Done done)
{
    for (int i = 0; i < 2000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}
