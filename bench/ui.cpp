// Server time per UI event (p50, p99) with 20 sessions of 100 controls each, and bytes per answer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "ui/controls.h"
#include "ui/session_host.h"

namespace {

class BenchPage : public ui::Page {
 public:
  BenchPage() {
    for (int i = 0; i < 50; ++i) {
      auto slider = std::make_unique<ui::Slider>(this);
      auto label = std::make_unique<ui::Label>(this);
      slider->SetBounds(10, 10 + 24 * i, 200, 20);
      slider->SetMaximum(250);
      label->SetBounds(220, 10 + 24 * i, 60, 20);
      auto* l = label.get();
      auto* s = slider.get();
      slider->ValueChanged = [l, s] { l->SetText(std::to_string(s->Value())); };
      sliders.push_back(std::move(slider));
      labels.push_back(std::move(label));
    }
  }
  std::vector<std::unique_ptr<ui::Slider>> sliders;
  std::vector<std::unique_ptr<ui::Label>> labels;
};

class BenchSession : public ui::Session {
 protected:
  std::shared_ptr<ui::Page> DefaultPage() override { return std::make_shared<BenchPage>(); }
};

void BM_SliderEvent(benchmark::State& state) {
  ui::SessionHost host;
  std::vector<std::shared_ptr<BenchSession>> sessions;
  for (int i = 0; i < 20; ++i) {
    std::shared_ptr<BenchSession> s;
    host.OpenSession({}, [&] { return s = std::make_shared<BenchSession>(); });
    sessions.push_back(s);
  }
  std::vector<double> micros;
  double bytes = 0;
  long n = 0;
  for (auto _ : state) {
    auto& s = sessions[n % sessions.size()];
    auto& page = static_cast<BenchPage&>(s->GetPage());
    auto& slider = *page.sliders[n % page.sliders.size()];
    ui::HttpRequest r;
    r.method = "POST";
    r.path = "/ui/event";
    r.cookies["lvsid"] = s->Identifier();
    r.body = nlohmann::json({{"token", s->PageToken()},
                             {"ev", {{"id", slider.Id()}, {"type", "ch"}}},
                             {"values", {{slider.Id(), std::to_string(n % 251)}}}})
                 .dump();
    auto start = std::chrono::steady_clock::now();
    ui::HttpResponse answer;
    host.Handle(r, answer);
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    bytes += answer.body.size();
    ++n;
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.counters["bytes_per_event"] = bytes / micros.size();
  }
}
BENCHMARK(BM_SliderEvent);

}  // namespace

BENCHMARK_MAIN();
