#pragma once
// The find box over the main window.
namespace telvara {} // namespace telvara
