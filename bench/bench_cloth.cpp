// Cloth figures: cloth_step_us (one fixed step of the runtime for a 32 x 32 towel cloth with tethers
// and a breeze like the towel scene's, mesh written), cloth_cost_linearity (the 64 x 64 step ÷ 4 ×
// the 32 x 32 step: 1.0 is linear in the particles), cloth_peer_ratio (one step of a 32 x 32 patch with
// its top row pinned, bending on, no collisions, the same number of constraint passes and air on both
// faces of every triangle in a steady wind, in our solver ÷ the same in Bullet's soft-body cloth) and
// cloth_peer_ratio_still (the same without air).
#include <benchmark/benchmark.h>

#include <memory>
#include <span>

#include <BulletSoftBody/btSoftBodyHelpers.h>
#include <BulletSoftBody/btSoftBodyRigidBodyCollisionConfiguration.h>
#include <BulletSoftBody/btSoftRigidDynamicsWorld.h>
#include <btBulletDynamicsCommon.h>

#include "bench/bench_support.h"
#include "bench/summary.h"
#include "platform/cloth.h"
#include "platform/frame_loop.h"

namespace {

constexpr int kPeerPasses = 10;  // constraint passes per step, in both solvers
constexpr float kStep = 1.f / 50;

// The towel as a scene would hang it: a cloth with its wind as a child, stepped by the runtime one
// fixed step per frame.
void BM_ClothStep(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  kv::bench::QuietDevice quiet;
  kv::SetDevice(&quiet);
  {
    kv::Runtime runtime;
    kv::Cloth* cloth = nullptr;
    runtime.RegisterScene(0, [&](kv::Scene& scene) {
      kv::Object& towel = scene.CreateObject("Towel");
      cloth = &towel.Add<kv::Cloth>();
      cloth->columns = cloth->rows = side;
      cloth->width = cloth->height = 2;
      auto& wind = scene.CreateObject("Wind", &towel).Add<kv::ClothWind>();
      // A breeze like the towel scene's (its direction and gusts as they were before the towel took the
      // printed towel's size), kept so that the figure stays comparable from run to run.
      wind.direction = {0.8f, 0, 1};
      wind.strength = 2;
      wind.turbulence = 0.4f;
      wind.frequency = 0.6f;
      wind.gustSize = 0.6f;
      wind.seed = 7;
    });
    runtime.Boot(0);
    int64_t step = 0;
    runtime.RunFrame(0);
    for (auto _ : state) {
      runtime.RunFrame(static_cast<double>(++step) * kv::Runtime::kFixedStep);
    }
    state.counters["tethers"] = static_cast<double>(cloth->solver().tethers().size());
  }
  kv::SetDevice(nullptr);
}
BENCHMARK(BM_ClothStep)->Arg(32)->Arg(64)->Unit(benchmark::kMicrosecond);

// The peers' wind: steady (Bullet has no gusts), across the patch's face.
const kv::Vec3 kPeerWind{1.2f, 0, 1.6f};

// range(0): 1 with air (drag and lift on both faces of each triangle), 0 without.
void BM_ClothPeerOurs(benchmark::State& state) {
  const bool air = state.range(0) != 0;
  kv::cloth::Settings s;
  s.columns = s.rows = 32;
  s.substeps = kPeerPasses;  // one pass a substep
  s.iterations = 1;
  s.tethers = false;
  s.bending = true;
  if (!air) s.drag_coefficient = s.lift_coefficient = 0;
  kv::cloth::ClothSolver solver;
  if (!solver.Init(s)) {
    state.SkipWithError("cloth set-up failed");
    return;
  }
  const kv::cloth::Wind wind{.velocity = kPeerWind};
  const std::span<const kv::cloth::Wind> winds =
      air ? std::span(&wind, 1) : std::span<const kv::cloth::Wind>();
  for (auto _ : state) {
    solver.Step(kStep, winds);
    benchmark::DoNotOptimize(solver.position(0));
  }
}
BENCHMARK(BM_ClothPeerOurs)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_ClothPeerBullet(benchmark::State& state) {
  const bool air = state.range(0) != 0;
  auto config = std::make_unique<btSoftBodyRigidBodyCollisionConfiguration>();
  auto dispatcher = std::make_unique<btCollisionDispatcher>(config.get());
  auto broadphase = std::make_unique<btDbvtBroadphase>();
  auto constraints = std::make_unique<btSequentialImpulseConstraintSolver>();
  auto world = std::make_unique<btSoftRigidDynamicsWorld>(dispatcher.get(), broadphase.get(),
                                                          constraints.get(), config.get());
  world->setGravity(btVector3(0, -9.81f, 0));
  btSoftBodyWorldInfo& info = world->getWorldInfo();
  info.m_gravity = btVector3(0, -9.81f, 0);
  info.m_sparsesdf.Initialize();

  constexpr int kSide = 32;
  // The same 1 x 1 patch in the XY plane; Bullet's rows run from corner00 towards corner01. Without
  // its own diagonals, links between nodes two links apart are exactly our shear and bend links, so
  // both solvers keep the same constraints.
  btSoftBody* patch = btSoftBodyHelpers::CreatePatch(
      info, btVector3(-0.5f, -0.5f, 0), btVector3(0.5f, -0.5f, 0), btVector3(-0.5f, 0.5f, 0),
      btVector3(0.5f, 0.5f, 0), kSide, kSide, 0, /*gendiags=*/false);
  patch->generateBendingConstraints(2);
  for (int x = 0; x < kSide; ++x) patch->setMass((kSide - 1) * kSide + x, 0);
  patch->m_cfg.piterations = kPeerPasses;
  patch->m_cfg.collisions = 0;
  patch->m_cfg.kDP = 0.01f;
  if (air) {
    // Drag and lift on each face, both sides, with our coefficients and air.
    info.air_density = 1.2f;
    patch->m_cfg.aeromodel = btSoftBody::eAeroModel::F_TwoSided;
    patch->m_cfg.kDG = 1;
    patch->m_cfg.kLF = 0.5f;
    patch->setWindVelocity(btVector3(kPeerWind.x, kPeerWind.y, kPeerWind.z));
  }
  world->addSoftBody(patch);

  for (auto _ : state) {
    world->stepSimulation(kStep, 0);
    benchmark::DoNotOptimize(patch->m_nodes[0].m_x);
  }
  state.counters["links"] = static_cast<double>(patch->m_links.size());
  world->removeSoftBody(patch);
  delete patch;
}
BENCHMARK(BM_ClothPeerBullet)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

using kv::bench::AddFigure;
using kv::bench::TimeNs;
const bool kFigures =
    AddFigure("cloth_step_us", [](const auto& r) { return TimeNs(r, "BM_ClothStep/32") / 1000; }) &&
    AddFigure(
        "cloth_cost_linearity",
        [](const auto& r) { return TimeNs(r, "BM_ClothStep/64") / (4 * TimeNs(r, "BM_ClothStep/32")); }) &&
    AddFigure(
        "cloth_peer_ratio",
        [](const auto& r) { return TimeNs(r, "BM_ClothPeerOurs/1") / TimeNs(r, "BM_ClothPeerBullet/1"); }) &&
    AddFigure("cloth_peer_ratio_still", [](const auto& r) {
      return TimeNs(r, "BM_ClothPeerOurs/0") / TimeNs(r, "BM_ClothPeerBullet/0");
    });

}  // namespace
