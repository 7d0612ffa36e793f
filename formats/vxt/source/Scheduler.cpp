/*
 * A base for pipeline stages that run a virtual loop on several threads over a shared queue of
 * tiles. Producers call pushTile; workers block in waitTile until a tile arrives, the shared
 * pipeline state stops, or join marks the queue finished. join lets workers drain what is queued
 * and then joins them. shutdown stops the whole pipeline first, so workers quit at once, and then
 * drops any queued tiles. A derived class must start its threads with taskStart once its own
 * members are ready.
 */
#include <Scheduler.h>

#include <dravik/Error.h>

namespace quenza::vxt {

Scheduler::Scheduler(uint64_t threadCount, std::shared_ptr<VxtHandle> handle, std::shared_ptr<Scheduler> next,
                     std::shared_ptr<PipelineState> state)
    : m_next(std::move(next))
    , m_handle(std::move(handle))
    , m_tileIndexer(m_handle->tileIndexer())
    , m_threadCount(threadCount)
    , m_state(std::move(state))
{
    // Stopping the pipeline must wake workers waiting here. Taking and releasing the mutex first
    // means a worker that has checked the predicate but not yet slept cannot miss this notify.
    m_wakerKey = m_state->onStop([this] {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
        }
        m_tileArrived.notify_all();
    });
}

Scheduler::~Scheduler()
{
    shutdown();
    // The stop callback captures this, so it is removed before the scheduler is gone.
    m_state->removeOnStop(m_wakerKey);
}

void Scheduler::taskStart()
{
    for (uint64_t i = 0; i < m_threadCount; ++i) {
        m_threads.emplace_back([this, i] {
            try {
                // An exception from a worker fails the shared state and does not escape the
                // thread; stop callbacks such as the one above then let the other workers wake.
                loop(i);
            } catch (...) {
                m_state->fail(std::current_exception());
            }
        });
    }
}

void Scheduler::pushTile(std::shared_ptr<TileNode> node)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(node));
    }
    m_tileArrived.notify_one();
}

std::shared_ptr<TileNode> Scheduler::popTile()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_queue.empty()) {
        return nullptr;
    }
    auto node = std::move(m_queue.front());
    m_queue.pop_front();
    return node;
}

bool Scheduler::tileToProcess() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return !m_queue.empty();
}

std::shared_ptr<TileNode> Scheduler::waitTile()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_tileArrived.wait(lock, [this] { return m_state->stopped() || !m_queue.empty() || m_finished; });
    // After join, a finished and non-empty queue still hands out tiles; only an empty queue, or a
    // stop, ends a worker.
    if (m_state->stopped() || m_queue.empty()) {
        return nullptr;
    }
    auto node = std::move(m_queue.front());
    m_queue.pop_front();
    return node;
}

void Scheduler::join()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_finished = true;
    }
    m_tileArrived.notify_all();
    joinThreads();
}

void Scheduler::shutdown()
{
    // After join the threads are cleared, so a second shutdown, such as the one in the destructor,
    // does nothing.
    if (m_threads.empty()) {
        return;
    }
    m_state->stop();
    join();
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.clear();
}

void Scheduler::joinThreads()
{
    for (std::thread& thread : m_threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    m_threads.clear();
}

void Scheduler::loop(uint64_t /*threadIndex*/)
{
    // A scheduler that does not override loop makes each of its threads fail the pipeline state
    // with this error.
    throw dravik::Error("No defined task");
}

} // namespace quenza::vxt
