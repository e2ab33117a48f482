// Texts of the device's error codes and the printing of update failures.
#include "ServerSideOTA.h"

#include "Diagnostics.h"

namespace orlix::driver::ota::v2 {

const char* message_for_nack(Nack code) {
  switch (code) {
    case Nack::InvalidArgument: return "Invalid argument for operation";
    case Nack::InvalidFileIndex: return "Invalid file index";
    case Nack::OperationAborted: return "Operation aborted";
    case Nack::DeviceBusy: return "Device busy";
    case Nack::AccessDenied: return "Access denied";
    case Nack::ChunkCrcMismatch: return "Chunk CRC mismatch";
    case Nack::ChunkCommitFailure: return "Chunk commit failure";
    case Nack::ChunkBufferOverrun: return "Chunk buffer overrun";
    case Nack::UnknownPayloadError: return "Unknown payload-layer error";
    case Nack::HeaderMagicFailure: return "Header magic failure; did you upload a valid OlxOTA file?";
    case Nack::FileVersionMismatch: return "Firmware file uses incorrect OlxOTA version";
    case Nack::WrongDevice: return "Firmware file is not for this device";
    case Nack::KeySignatureFailure: return "Key signature failure";
    case Nack::HeaderHmacFailure: return "Header HMAC failure";
    case Nack::BlockHeaderMagicFailure: return "Block header magic failure";
    case Nack::BlockHeaderHmacFailure: return "Block header HMAC failure";
    case Nack::BlockHeaderInvalid: return "Block header invalid";
    case Nack::DataAddressInvalid: return "Data address invalid";
    case Nack::BlockDataInvalid: return "Block data invalid";
    case Nack::PageEraseFailure: return "Page erase failure";
    case Nack::FlashOperationFailure: return "Flash operation failure";
    case Nack::FinalVerificationFailure: return "Final verification failure";
    case Nack::IncompleteData: return "Incomplete data uploaded";
  }
  // Devices send any byte; codes this library has no text for land here.
  return "Unknown error";
}

}  // namespace orlix::driver::ota::v2

using orlix::driver::misc::print;
namespace v2 = orlix::driver::ota::v2;

void nack_code(uint8_t code) {
  print(stderr, "[orlix-kestrix] Received NAck with error code {} ({})\n",
        v2::message_for_nack(static_cast<v2::Nack>(code)),
        static_cast<unsigned>(code));
}

void handle_nack(uint8_t response, uint8_t code) {
  if (response == static_cast<uint8_t>(v2::Reply::Nack)) return nack_code(code);
  print(stderr, "[orlix-kestrix] Received unexpected response code {}\n",
        static_cast<unsigned>(response));
}

void handle_error(int32_t error) {
  if (error == v2::kExchangeInterrupted) {
    print(stderr, "[orlix-kestrix] OTA interrupted!\n");
  } else if (error == v2::kExchangeTimedOut) {
    print(stderr, "[orlix-kestrix] OTA timed out!\n");
  } else {
    // Negated in unsigned arithmetic: the same low 8 bits as the signed
    // negation, without overflow for the most negative value.
    nack_code(static_cast<uint8_t>(0u - static_cast<uint32_t>(error)));
  }
}
