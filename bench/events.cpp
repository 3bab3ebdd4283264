// Progress events per second from a controller-side thread through the main loop's proxy (the
// GLib user-event source) to the main thread, which turns each into the page's script line; and
// the bytes each event costs on that line.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <atomic>
#include <thread>

#include "desktop/src/bridge/page.hpp"
#include "desktop/src/bridge/user_events.hpp"
#include "desktop/src/controller/controller.hpp"

namespace {

using namespace vantoria_desktop;

void progress_events(benchmark::State& state) {
    const int per_batch = static_cast<int>(state.range(0));
    GMainContext* context = g_main_context_new();
    int64_t seen = 0;
    int64_t bytes = 0;
    {
        bridge::UserEvents events(
            [&](Message message) {
                bytes +=
                    static_cast<int64_t>(bridge::push_script(std::get<Emit>(message).event).size());
                ++seen;
            },
            context);
        Proxy proxy = events.proxy();
        for (auto _ : state) {
            const int64_t target = seen + per_batch;
            std::thread controller([&proxy, per_batch] {
                auto callback = [&proxy](vantoria_core::pipeline::Progress record) {
                    // Refused only once the loop has ended, when no round is waiting.
                    (void)proxy.post(Emit{controller::download_event(4, record)});
                };
                for (int i = 0; i < per_batch; ++i)
                    callback({"Samples/Piano/C4.ncw", "download", i * 85.0 / per_batch,
                              static_cast<uint64_t>(i) * 8388608, 8388608ull * per_batch, 1.5e7});
            });
            while (seen < target)
                g_main_context_iteration(context, TRUE);
            controller.join();
        }
    }
    g_main_context_unref(context);
    state.SetItemsProcessed(seen);
    state.counters["bytes_per_event"] = seen ? static_cast<double>(bytes) / seen : 0;
}
BENCHMARK(progress_events)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
