#pragma once
// Finding contacts by any part of any field.
namespace telvara {} // namespace telvara
