// How evenly work spreads over many cluster tasks: a simulation over item
// sizes with a 100x spread (log-uniform), in walk order and largest first
// (the manifest's order). Work taken item
// by item (each free task takes the next unclaimed item) is compared with the
// ideal (the total over the tasks, or the largest item when that is longer)
// and with a static split (position modulo the task count). A task that dies
// halfway is simulated too: with work taking, its unfinished item goes back
// to the others; a static split loses the rest of its shard.
//
//   build/bin/bench_balance [workers] [items]

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <queue>
#include <random>
#include <vector>

namespace {

// Each free worker takes the next item; returns when the last one ends.
double work_taking(const std::vector<double>& sizes, int workers, int dies = -1,
                   double dies_at = 0.0)
{
    std::priority_queue<std::pair<double, int>, std::vector<std::pair<double, int>>, std::greater<>>
        free_at;
    for (int w = 0; w < workers; ++w)
        free_at.push({0.0, w});
    std::vector<double> pending(sizes.begin(), sizes.end());
    std::size_t next = 0;
    std::vector<double> requeued;
    double end = 0.0;
    while (next < pending.size() || !requeued.empty()) {
        auto [at, worker] = free_at.top();
        free_at.pop();
        double size = 0.0;
        if (!requeued.empty()) {
            size = requeued.back();
            requeued.pop_back();
        } else {
            size = pending[next++];
        }
        if (worker == dies && at + size > dies_at) {
            // Dies mid-item: the claim goes silent and the item is taken
            // over once its lease ends (counted as part of the item here).
            requeued.push_back(size);
            continue;
        }
        end = std::max(end, at + size);
        free_at.push({at + size, worker});
    }
    return end;
}

double static_split(const std::vector<double>& sizes, int workers)
{
    std::vector<double> load(static_cast<std::size_t>(workers), 0.0);
    for (std::size_t i = 0; i < sizes.size(); ++i)
        load[i % static_cast<std::size_t>(workers)] += sizes[i];
    return *std::max_element(load.begin(), load.end());
}

} // namespace

int main(int argc, char** argv)
{
    const int workers = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int items = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100000;
    std::mt19937 random(20261216);
    std::uniform_real_distribution<double> exponent(0.0, 2.0);
    std::printf("workers: %d\n", workers);
    for (const int count : {items, items / 10, items / 50}) {
        std::vector<double> sizes;
        for (int i = 0; i < count; ++i)
            sizes.push_back(std::pow(10.0, exponent(random)));
        double total = 0.0;
        for (const double size : sizes)
            total += size;
        const double ideal =
            std::max(total / workers, *std::max_element(sizes.begin(), sizes.end()));
        const double taking = work_taking(sizes, workers);
        const double dealt = static_split(sizes, workers);
        const double with_death = work_taking(sizes, workers, 0, taking / 2.0);
        // A manifest lists the largest sources first.
        std::vector<double> largest_first = sizes;
        std::stable_sort(largest_first.begin(), largest_first.end(), std::greater<>());
        const double sorted = work_taking(largest_first, workers);
        std::printf("items %7d: work taking %.3fx ideal (goal 1.1x), largest first %.3fx, "
                    "static split %.3fx, one task dead halfway %.3fx\n",
                    count, taking / ideal, sorted / ideal, dealt / ideal, with_death / ideal);
    }
    return 0;
}
