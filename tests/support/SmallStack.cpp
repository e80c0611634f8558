/*
 * Hands the caller's function object by address to a new pthread with the requested stack size and
 * joins that thread, so the work has ended before the call returns.
 */
#include "support/SmallStack.h"

#include <gtest/gtest.h>

#include <pthread.h>

namespace pelun::sulvo::test
{
namespace
{
void* runWork (void* work)
{
    (*static_cast<const std::function<void()>*> (work))();
    return nullptr;
}
} // namespace

void runOnSmallStack (const std::function<void()>& work, std::size_t stackBytes)
{
    pthread_attr_t attributes;
    ASSERT_EQ (pthread_attr_init (&attributes), 0);
    ASSERT_EQ (pthread_attr_setstacksize (&attributes, stackBytes), 0);

    pthread_t thread {};
    // pthread_create takes a plain void pointer, so const is dropped here and put back in runWork.
    const auto started = pthread_create (&thread, &attributes, runWork, const_cast<std::function<void()>*> (&work));
    pthread_attr_destroy (&attributes);
    ASSERT_EQ (started, 0);
    ASSERT_EQ (pthread_join (thread, nullptr), 0);
}

} // namespace pelun::sulvo::test
