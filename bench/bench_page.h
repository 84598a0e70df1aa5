#pragma once
// The page both round-trip programs load: it times a burst of calls through a channel function and
// reports the result through the same page.

#include <string>

namespace qv::bench {

// `call` is a JS expression of a function (name, args) -> Promise; `report` a function (result).
inline std::string round_trip_page(const std::string& call, const std::string& report, int calls) {
    return R"(<!doctype html><html><head><meta charset="utf-8"><title>bench</title></head><body>
<script>
(async function () {
  const call = )" +
           call + R"(;
  const report = )" +
           report + R"(;
  const n = )" +
           std::to_string(calls) + R"(;
  try {
    for (let i = 0; i < 200; i++) await call('tos_version', {});
    const t0 = performance.now();
    for (let i = 0; i < n; i++) await call('tos_version', {});
    const ms = performance.now() - t0;
    report({ calls: n, ms: ms, us_per_call: (ms * 1000) / n });
  } catch (e) {
    report({ error: String(e && e.message || e) });
  }
})();
</script></body></html>)";
}

}  // namespace qv::bench
