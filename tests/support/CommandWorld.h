// A fixture for the run commands and the instance builtins: a current room (InstanceWorld), one
// 10 x 10 sprite with a rectangle mask, empty collision trees and the collision flags at their start
// values, all put back afterwards.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Instance/Instance.h"
#include "support/ErrorStateFixture.h"
#include "support/InstanceWorld.h"

class CommandWorldTest : public ErrorStateFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // An object that takes part in collisions as a made object does (0x10), with the extra flags.
    CObject* Object(int32_t index, CObject* parent = nullptr, uint32_t flags = 0);
    // A created instance of the object with the sprite, standing at (x, y) with its box computed.
    CInstance* Make(CObject* object, int32_t id, float x, float y, uint32_t flags = 0);
    // The ids of the instances, sorted.
    static std::vector<int32_t> Ids(const std::vector<CInstance*>& instances);

    InstanceWorld m_world;
    int32_t m_sprite = -1;

private:
    uint32_t m_savedSkipMask = 0;
    bool m_savedHoldsAll = false;
    bool m_savedManaged = false;
};
