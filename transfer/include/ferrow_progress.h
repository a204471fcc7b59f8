/* Progress of a ferrow32 transfer in terms of files and bytes, from the driver's counters.
 *
 * The driver reports packet numbers, its state and (in batch mode) the bytes of the current
 * file still to come; this header turns them into what a user wants to see, so that an
 * application need not know the driver's state numbers. Header-only; usable from C and C++.
 *
 *   TqProgress progress;
 *   tqProgressStart(&progress, 1, oneK, batch);       (1: sending, 0: receiving)
 *   while (tqDriver(port) == 1) {
 *     tqProgressUpdate(&progress, port);
 *     show(progress.totalBytes, progress.fileSize, progress.filesDone, progress.waiting);
 *   }
 *   tqProgressUpdate(&progress, port);                 (once more after the end)
 *
 * Call tqProgressUpdate after every tqDriver call: the driver runs a few steps per call, and
 * the tracker tells the files of a batch apart by what it sees between calls.
 *
 * What cannot be known from the counters is -1: the size of a received XMODEM file (the
 * protocol carries none) and, when receiving, the bytes of a file whose header gave no size.
 * An application that wants those reads the size of its file on disk. */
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
  int32_t filesDone;     /* TQ_FILES_DONE; negative where the driver does not count files */
  int32_t bytesReceived; /* TQ_BYTES_RECEIVED: every byte that came in from the line */
  int32_t filePosition;  /* TQ_FILE_POSITION: ZMODEM receive; -1 otherwise */
} TqCounters;

typedef struct TqProgress {
  /* What the transfer is, from tqProgressStart. */
  int32_t sending, oneK, batch;

  /* The current file. */
  int32_t fileBytes;   /* bytes done; -1 when not known (see above) */
  int32_t fileSize;    /* bytes in all; -1 when not known */
  int32_t filePackets; /* data packets done */
  /* The whole transfer. */
  int32_t filesDone;    /* files completed (a single-file transfer: 1 after success) */
  int64_t totalBytes;   /* bytes of the completed files and of the current one, as known */
  int32_t totalPackets; /* data packets of all files */
  int32_t naks;
  /* 1 while nothing happens until the far end starts: the sender awaits a handshake, the
   * receiver the first packet of a file (in a batch: the next file's header). */
  int32_t waiting;
  /* 1 right after a received batch file became complete (its EOT answered, the file
   * closed, the next header not yet asked for): the moment to move it into place. */
  int32_t fileJustCompleted;
  int32_t ended;     /* the transfer is over */
  int32_t succeeded; /* ... with success */

  /* The tracker's own record. */
  int32_t phase_;       /* receiver: one of TQ_PROGRESS_* below */
  int32_t fileActive_;  /* sender: a file is being sent and not yet counted as done */
  int32_t allSent_;     /* sender: its data is out, EOT goes or went */
  int32_t driverFiles_; /* sender: the driver's count of files done so far, -1 when none */
  int64_t bytesBefore_; /* bytes of the completed files */
  int32_t zmodem_;      /* receiver: the driver runs a ZMODEM receive (states 500 to 505) */
  int32_t packetsBefore_;
} TqProgress;

/* Receiver phases of the tracker. */
#define TQ_PROGRESS_AWAIT_FILE 0 /* waiting for a file (a batch header) */
#define TQ_PROGRESS_HEADER 1     /* the header packet is arriving */
#define TQ_PROGRESS_FILE_OPEN 2  /* the header was taken; its file exists, no data yet */
#define TQ_PROGRESS_FILE_DATA 3  /* data packets (or the EOT) of the file */

static inline void tqProgressStart(TqProgress* p, int32_t sending, int32_t oneK, int32_t batch) {
  TqProgress fresh;
  memset(&fresh, 0, sizeof fresh);
  *p = fresh;
  p->sending = sending;
  p->oneK = oneK;
  p->batch = batch;
  p->fileBytes = sending || batch ? 0 : -1;
  p->fileSize = -1;
  p->waiting = 1;
  p->driverFiles_ = -1;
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
  if (p->fileBytes > 0) p->bytesBefore_ += p->fileBytes;
  p->packetsBefore_ += p->filePackets;
  p->filesDone += 1;
  p->fileBytes = 0;
  p->fileSize = -1;
  p->filePackets = 0;
  p->fileActive_ = 0;
  p->allSent_ = 0;
}

static inline void tqProgressSenderAllSent_(TqProgress* p) {
  p->allSent_ = 1;
  p->fileBytes = p->fileSize;
  p->filePackets = tqProgressPacketsOf(p->fileSize, p->oneK);
}

static inline void tqProgressSender_(TqProgress* p, const TqCounters* c) {
  /* A driver that counts files says when one is done and the next begins. */
  if (c->filesDone >= 0) {
    if (p->driverFiles_ < 0) p->driverFiles_ = 0;
    while (p->driverFiles_ < c->filesDone) {
      if (p->fileActive_) tqProgressSenderAllSent_(p);
      tqProgressFinishFile_(p);
      p->driverFiles_ += 1;
    }
  }
  p->waiting = c->state == 203;
  if (c->state == 0) {
    /* The end: a file still open in the tracker was the last one, unless the driver
     * counted it already (then the tracker only saw the batch's closing header). */
    if (c->lastError == 0 && p->fileActive_ && (p->driverFiles_ <= 0 || p->allSent_)) {
      tqProgressSenderAllSent_(p);
      tqProgressFinishFile_(p);
    }
    return;
  }
  if (p->allSent_) return; /* after the EOT of a file, until the driver counts it */
  if (c->state >= 203 && c->state <= 214) {
    if (!p->fileActive_) {
      p->fileActive_ = 1;
      p->fileSize = c->fileSize;
    }
    if (c->state == 206 || c->state == 207) {
      tqProgressSenderAllSent_(p);
    } else if (c->packetNumber >= 1 && c->state >= 205) {
      p->fileBytes = tqProgressSenderBytesBefore(c->packetNumber, p->fileSize, p->oneK);
      p->filePackets = c->packetNumber - 1;
    }
  }
}

static inline int tqProgressReceiverHandshake_(int32_t state) {
  return state >= 300 && state <= 302;
}

/* ZMODEM receive: the driver counts the files and tells the position in the current one.
 * 501 waits for the next file (its ZRINIT sent); 503 and 504 are a file's data; a file
 * that became complete is counted when the count moves, its length still in the position. */
static inline void tqProgressZReceiver_(TqProgress* p, const TqCounters* c) {
  if (c->filesDone > p->filesDone) {
    p->bytesBefore_ += c->filePosition > 0 ? c->filePosition : 0;
    p->packetsBefore_ = c->packetNumber;
    p->filesDone = c->filesDone;
    p->fileJustCompleted = 1;
    p->fileBytes = 0;
    p->fileSize = -1;
    p->filePackets = 0;
  }
  if (c->state == 503 || c->state == 504) {
    p->fileSize = c->fileSize;
    p->fileBytes = c->filePosition >= 0 ? c->filePosition : 0;
    p->filePackets = c->packetNumber - p->packetsBefore_;
  }
  p->waiting = (c->state == 500 || c->state == 501) && p->filesDone == 0;
}

static inline void tqProgressReceiver_(TqProgress* p, const TqCounters* c) {
  int32_t handshake = tqProgressReceiverHandshake_(c->state);
  if (c->state >= 500 && c->state <= 505) p->zmodem_ = 1;
  if (p->zmodem_) {
    tqProgressZReceiver_(p, c);
    return;
  }
  int32_t running = c->state != 0;
  if (!p->batch) {
    /* One file, created when the sender's first byte arrives; the size is not known. */
    if (running && !handshake) p->phase_ = TQ_PROGRESS_FILE_DATA;
    if (c->packetNumber >= 1 && p->phase_ == TQ_PROGRESS_FILE_DATA)
      p->filePackets = c->packetNumber - 1;
    p->waiting = handshake && p->phase_ == TQ_PROGRESS_AWAIT_FILE;
    if (c->state == 0 && c->lastError == 0) {
      p->fileBytes = -1;
      p->filesDone = 1;
      p->totalPackets = p->filePackets;
    }
    return;
  }
  switch (p->phase_) {
    case TQ_PROGRESS_AWAIT_FILE:
      if (running && !handshake && c->packetNumber == 0) p->phase_ = TQ_PROGRESS_HEADER;
      break;
    case TQ_PROGRESS_HEADER:
      if (running && c->packetNumber >= 1) {
        /* Right after the header nothing is written yet: the count is the whole size. */
        p->phase_ = TQ_PROGRESS_FILE_OPEN;
        p->fileSize = c->fileSize > 0 ? c->fileSize : -1;
        p->fileBytes = p->fileSize > 0 ? 0 : -1;
      }
      break;
    case TQ_PROGRESS_FILE_OPEN:
      if (running && !handshake) p->phase_ = TQ_PROGRESS_FILE_DATA;
      break;
    default:
      break;
  }
  if (p->phase_ >= TQ_PROGRESS_FILE_OPEN) {
    if (p->fileSize > 0) {
      int32_t remaining = c->fileSize > 0 ? c->fileSize : 0;
      p->fileBytes = p->fileSize - (remaining < p->fileSize ? remaining : p->fileSize);
    }
    if (c->packetNumber >= 1) p->filePackets = c->packetNumber - 1;
  }
  /* The EOT was answered and the receiver asks for the next header. */
  if (p->phase_ == TQ_PROGRESS_FILE_DATA && running && handshake) {
    tqProgressFinishFile_(p);
    p->fileBytes = 0;
    p->fileJustCompleted = 1;
    p->phase_ = TQ_PROGRESS_AWAIT_FILE;
  }
  p->waiting = handshake && p->phase_ == TQ_PROGRESS_AWAIT_FILE;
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
  if (c->state == 0) {
    p->ended = 1;
    p->succeeded = c->lastError == 0;
    p->waiting = 0;
  }
  p->totalBytes = p->bytesBefore_ + (p->fileBytes > 0 ? p->fileBytes : 0);
  p->totalPackets = p->packetsBefore_ + p->filePackets;
}

static inline void tqProgressRead(int32_t port, TqCounters* c) {
  c->state = tqGetParameter(port, TQ_STATE);
  c->packetNumber = tqGetParameter(port, TQ_PACKET_NUMBER);
  c->fileSize = tqGetParameter(port, TQ_FILE_SIZE);
  c->nakCount = tqGetParameter(port, TQ_NAK_COUNT);
  c->lastError = tqGetParameter(port, TQ_LAST_ERROR);
  c->filesDone = tqGetParameter(port, TQ_FILES_DONE);
  c->bytesReceived = tqGetParameter(port, TQ_BYTES_RECEIVED);
  c->filePosition = tqGetParameter(port, TQ_FILE_POSITION);
}

static inline void tqProgressUpdate(TqProgress* p, int32_t port) {
  TqCounters counters;
  tqProgressRead(port, &counters);
  tqProgressStep(p, &counters);
}

#ifdef __cplusplus
}
#endif

#endif /* FERROW_PROGRESS_H */
