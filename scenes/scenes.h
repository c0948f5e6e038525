// The module's scene builders; the indices they are registered at live in module/scene_index.h.
// Each builder makes its scene's objects, adds and sets up their components and binds the controls:
//
// - towel (1): configuration and splash, the downloader (the splash picture only), the AR camera
//   tagged "MainCamera", the image target "ZephylTowel" with the towel (tag "towel", box collider;
//   its cloth, mesh and renderer sit on the child `TowelCloth`, so a video hides the cloth while the
//   tap check goes on), the information towel's parent and template (its cloth and unrolling:
//   `InformationTowelUnroll` calls `Towel.RollDownCloth` 0.1 s after the copy appears and
//   `Towel.StopWind` 0.8 s after, each only while the towel's open copy is this one; a close control
//   on a world-space canvas inside the cloth's top corner; the title; the wind as the third child),
//   both cloths as large as the printed towel (kTowelWidth × kTowelHeight), the video surface (a
//   `CurvedPlane` whose material shows the surface the player draws into), the waving towel and the
//   halo, the controls, the share screen and the three controllers.
// - sticker (2): the sticker camera, with the streaming video wrapper's test panel hidden in it.
// - trophy (3): the onboarding overlay and crosshair, the back control, the debug panel (a tuning aid
//   whose toggle in the top right corner has no face), and each trophy: a body turned from a profile
//   and shaded by its championship's material, the six per-target parts, three video panels in an
//   arc above it and three plaques below, on a mirror in depth so that an enlarged panel moves
//   towards the camera. A panel's screen (a `SurfaceImage` of its player's surface under a gold frame,
//   with the control that plays it), its description text and each plaque are world-space canvases.
// - trivia (4): assembled from the screens' sub-tree builders of scenes/trivia/trivia_content.h.
//
// club_look.h holds the colours, text sizes and round pictures for round controls that every builder
// shares; bundled_pictures.h the pictures built into the library (scenes/pictures, embedded as bytes
// by embed_pictures.cmake). scripts/screens renders each screen of the scenarios under
// examples/screens into build/screens.
#pragma once

#include "module/scene_index.h"
#include "platform/frame_loop.h"

namespace kv::scenes {

// The towel's cloth, in metres: the printed fan towel's size (its target's printed width, and the
// height its picture's 2:3 gives), so that the cloth hangs over the printed towel it was found on.
inline constexpr float kTowelWidth = 0.40f;
inline constexpr float kTowelHeight = 0.60f;

void BuildStartScene(Scene& scene);
void BuildStickerScene(Scene& scene);
void BuildTowelScene(Scene& scene);
void BuildTrophyScene(Scene& scene);
void BuildTriviaScene(Scene& scene);
// Registers every scene's builder with the runtime.
void RegisterAll(Runtime& runtime);

}  // namespace kv::scenes
