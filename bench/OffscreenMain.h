#pragma once
// main() of the benchmarks that paint or build widgets: the registered
// benchmarks run inside an offscreen Qt application with the standard look.

#include <benchmark/benchmark.h>

#include <QApplication>

#include "ui/GuiSetup.h"

inline int RunOffscreenBenchmarks(int argc, char** argv)
{
    ui::useOffscreenPlatform();
    QApplication app(argc, argv);
    ui::applyStandardLook(app);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
