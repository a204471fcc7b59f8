/* Progress of a ferrow32 transfer in terms of files and bytes, from the driver's counters.
 *
 * The driver counts the bytes of the current file, knows its size when the protocol carries
 * one, and says where the transfer stands (TQ_FILE_BYTES, TQ_FILE_TOTAL, TQ_PHASE); this
 * header adds up the files of a batch and tells when one is complete, so that an application
 * needs neither the driver's state numbers nor a look at its files. Header-only; usable from
 * C and C++.
 *
 *   TqProgress progress;
 *   tqProgressStart(&progress, 1, oneK, batch);       (1: sending, 0: receiving)
 *   while (tqDriver(port) == 1) {
 *     tqProgressUpdate(&progress, port);
 *     show(progress.totalBytes, progress.fileSize, progress.filesDone, progress.waiting);
 *   }
 *   tqProgressUpdate(&progress, port);                 (once more after the end)
 *
 * Call tqProgressUpdate after every tqDriver call: the tracker tells the files of a received
 * batch apart by what it sees between calls. For a port of the port family, tqProgressUpdatePort
 * after every tqPortDriver call.
 *
 * What cannot be known is -1: the size of a received XMODEM file (the protocol carries none)
 * or of a file whose batch header gave no size. A received file's bytes are those written,
 * the last packet's padding included where no size trims it. */
#ifndef FERROW_PROGRESS_H
#define FERROW_PROGRESS_H

#include <stdint.h>
#include <string.h>

#include "ferrow32.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The driver's counters after a tqDriver call (tqProgressRead fills them). */
typedef struct TqCounters {
  int32_t state;         /* TQ_STATE */
  int32_t packetNumber;  /* TQ_PACKET_NUMBER */
  int32_t fileSize;      /* TQ_FILE_SIZE */
  int32_t nakCount;      /* TQ_NAK_COUNT */
  int32_t lastError;     /* TQ_LAST_ERROR */
  int32_t filesDone;     /* TQ_FILES_DONE: files sent whose EOT was acknowledged */
  int32_t bytesReceived; /* TQ_BYTES_RECEIVED: every byte that came in from the line */
  int32_t fileBytes;     /* TQ_FILE_BYTES: the current file's bytes done */
  int32_t fileTotal;     /* TQ_FILE_TOTAL: its size, 0 when not known */
  int32_t phase;         /* TQ_PHASE: TQ_PHASE_NONE once the transfer has ended */
} TqCounters;

typedef struct TqProgress {
  /* What the transfer is, from tqProgressStart. */
  int32_t sending, oneK, batch;

  /* The current file. */
  int32_t fileBytes;   /* bytes done */
  int32_t fileSize;    /* bytes in all; -1 when not known (see above) */
  int32_t filePackets; /* data packets done */
  /* The whole transfer. */
  int32_t filesDone;    /* files completed (a single-file transfer: 1 after success) */
  int64_t totalBytes;   /* bytes of the completed files and of the current one */
  int32_t totalPackets; /* data packets of all files */
  int32_t naks;
  /* 1 while nothing happens until the far end starts: the sender awaits a file's first
   * handshake, the receiver a file (in a batch: the next file's header). */
  int32_t waiting;
  /* 1 right after a received batch file became complete (its EOT answered, the file
   * closed, the next header not yet taken): the moment to move it into place. */
  int32_t fileJustCompleted;
  int32_t ended;     /* the transfer is over */
  int32_t succeeded; /* ... with success */

  /* The tracker's own record. */
  int32_t fileActive_;  /* a file is under way and not yet counted as done */
  int32_t driverFiles_; /* sender: the driver's count of files done so far */
  int64_t bytesBefore_; /* bytes of the completed files */
  int32_t packetsBefore_;
} TqProgress;

static inline void tqProgressStart(TqProgress* p, int32_t sending, int32_t oneK, int32_t batch) {
  TqProgress fresh;
  memset(&fresh, 0, sizeof fresh);
  *p = fresh;
  p->sending = sending;
  p->oneK = oneK;
  p->batch = batch;
  p->fileSize = -1;
  p->waiting = 1;
}

/* File bytes that travel in data packets 1 to packet - 1 of a file of size bytes. */
static inline int32_t tqProgressSenderBytesBefore(int32_t packet, int32_t size, int32_t oneK) {
  int64_t count1K, before, bytes;
  if (packet <= 1 || size <= 0) return 0;
  count1K = oneK ? size / 1024 : 0;
  before = packet - 1;
  bytes = (before < count1K ? before : count1K) * 1024 +
          (before > count1K ? before - count1K : 0) * 128;
  return (int32_t)(bytes < size ? bytes : size);
}

/* Data packets of a file of size bytes. */
static inline int32_t tqProgressPacketsOf(int32_t size, int32_t oneK) {
  int32_t count1K;
  if (size <= 0) return 0;
  count1K = oneK ? size / 1024 : 0;
  return count1K + (size - count1K * 1024 + 127) / 128;
}

static inline void tqProgressFinishFile_(TqProgress* p) {
  p->bytesBefore_ += p->fileBytes;
  p->packetsBefore_ += p->filePackets;
  p->filesDone += 1;
  p->fileBytes = 0;
  p->fileSize = -1;
  p->filePackets = 0;
  p->fileActive_ = 0;
}

/* The current file as the driver counts it; a count that went back to 0 belongs to the next
 * file, so the last one seen stands. */
static inline void tqProgressTakeFile_(TqProgress* p, const TqCounters* c) {
  p->fileActive_ = 1;
  if (c->fileBytes > p->fileBytes) p->fileBytes = c->fileBytes;
  if (c->fileTotal > 0 || p->sending) p->fileSize = c->fileTotal;
}

static inline void tqProgressSender_(TqProgress* p, const TqCounters* c) {
  /* The driver counts a file done when its EOT is acknowledged; its bytes are all sent. */
  while (p->driverFiles_ < c->filesDone) {
    if (p->fileActive_ && p->fileSize > 0) p->fileBytes = p->fileSize;
    p->filePackets = tqProgressPacketsOf(p->fileBytes, p->oneK);
    tqProgressFinishFile_(p);
    p->driverFiles_ += 1;
  }
  /* A file begins with its handshake; the ending phase carries the file's EOT, or the empty
   * header that ends a batch, which is no file. */
  if (c->phase == TQ_PHASE_WAITING || c->phase == TQ_PHASE_DATA ||
      (c->phase == TQ_PHASE_ENDING && p->fileActive_)) {
    tqProgressTakeFile_(p, c);
    p->filePackets = tqProgressPacketsOf(p->fileBytes, p->oneK);
  }
  p->waiting = c->phase == TQ_PHASE_WAITING;
}

static inline void tqProgressReceiver_(TqProgress* p, const TqCounters* c) {
  if (c->phase == TQ_PHASE_DATA) {
    tqProgressTakeFile_(p, c);
    if (c->packetNumber >= 1) p->filePackets = c->packetNumber - 1;
  } else if (p->fileActive_ &&
             (c->phase == TQ_PHASE_WAITING || (c->phase == TQ_PHASE_NONE && c->lastError == 0))) {
    /* The file was closed: its EOT answered (in a batch the next header is asked for). */
    if (c->fileBytes > p->fileBytes) p->fileBytes = c->fileBytes;
    tqProgressFinishFile_(p);
    p->fileJustCompleted = c->phase == TQ_PHASE_WAITING;
  }
  p->waiting = c->phase == TQ_PHASE_WAITING;
}

/* Takes the counters of one moment into the progress. */
static inline void tqProgressStep(TqProgress* p, const TqCounters* c) {
  p->fileJustCompleted = 0;
  p->naks = c->nakCount;
  if (p->sending) {
    tqProgressSender_(p, c);
  } else {
    tqProgressReceiver_(p, c);
  }
  if (c->phase == TQ_PHASE_NONE) {
    p->ended = 1;
    p->succeeded = c->lastError == 0;
    p->waiting = 0;
  }
  p->totalBytes = p->bytesBefore_ + p->fileBytes;
  p->totalPackets = p->packetsBefore_ + p->filePackets;
}

/* The counters through get: tqGetParameter, or tqPortGetParameter for the port family. */
typedef int32_t(FERROW_CALL* TqGetParameterFn_)(int32_t port, int32_t selector);
static inline void tqProgressReadWith_(TqGetParameterFn_ get, int32_t port, TqCounters* c) {
  c->state = get(port, TQ_STATE);
  c->packetNumber = get(port, TQ_PACKET_NUMBER);
  c->fileSize = get(port, TQ_FILE_SIZE);
  c->nakCount = get(port, TQ_NAK_COUNT);
  c->lastError = get(port, TQ_LAST_ERROR);
  c->filesDone = get(port, TQ_FILES_DONE);
  c->bytesReceived = get(port, TQ_BYTES_RECEIVED);
  c->fileBytes = get(port, TQ_FILE_BYTES);
  c->fileTotal = get(port, TQ_FILE_TOTAL);
  c->phase = get(port, TQ_PHASE);
}

static inline void tqProgressRead(int32_t port, TqCounters* c) {
  tqProgressReadWith_(tqGetParameter, port, c);
}

static inline void tqProgressUpdate(TqProgress* p, int32_t port) {
  TqCounters counters;
  tqProgressRead(port, &counters);
  tqProgressStep(p, &counters);
}

/* The same for a port of the port family (tqPortDriver): its counters by tqPortGetParameter. */
static inline void tqProgressReadPort(int32_t port, TqCounters* c) {
  tqProgressReadWith_(tqPortGetParameter, port, c);
}

static inline void tqProgressUpdatePort(TqProgress* p, int32_t port) {
  TqCounters counters;
  tqProgressReadPort(port, &counters);
  tqProgressStep(p, &counters);
}

#ifdef __cplusplus
}
#endif

#endif /* FERROW_PROGRESS_H */
