// Compressed video packets carried by address to the video-decoder service.
//
// A Packet is a MediaBuffer (reference counted, carrying monitors) that points into a shared byte
// buffer: copies made for another service share the bytes (the service converts the NAL format in
// place, so the sender must not rely on the bytes afterwards). Kinds are those of the packet
// record (kPacketVideo, kPacketVideoKey, kPacketVideoConfig). Packet and VideoPacket are declared
// in the public <mivora/native/korva_decoder.h>.
//
// Threading: fields are written by the creator before the packet is posted and read by the one
// service that handles it; references and monitors are thread-safe (MediaBuffer).
#pragma once

#include <cstdint>
#include <memory>

#include <mivora/native/korva_decoder.h>  // Packet, VideoPacket

#include "common/PacketDescriptor.h"
#include "korva/MediaBuffer.h"
