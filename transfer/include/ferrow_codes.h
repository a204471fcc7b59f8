/* The driver's result codes, as tqGetParameter(port, TQ_LAST_ERROR) and the control
 * functions return them. 0 is success; ferrow_errors.h gives the text of each code. */
#ifndef FERROW_CODES_H
#define FERROW_CODES_H

#define TQ_OK 0
#define TQ_ERR_UNKNOWN (-300)
#define TQ_ERR_ALREADY_ACTIVE (-301)
#define TQ_ERR_CANNOT_OPEN_FILE (-302)
#define TQ_ERR_FILE_EMPTY (-303)
#define TQ_ERR_NO_START_CHAR (-304)
#define TQ_ERR_BAD_START_CHAR (-305)
#define TQ_ERR_DISK_READ (-306)
#define TQ_ERR_EOT_NOT_ACKED (-307)
#define TQ_ERR_INTERNAL (-308)
#define TQ_ERR_CANCELLED (-309)
#define TQ_ERR_OUT_OF_SYNC (-310)
#define TQ_ERR_RETRY_LIMIT (-311)
#define TQ_ERR_BAD_PACKET_NUMBER (-312)
#define TQ_ERR_TIMED_OUT (-313)
#define TQ_ERR_NO_SUCH_FILE (-314)
#define TQ_ERR_PORT_NOT_ACTIVE (-315)
#define TQ_ERR_PORT_RANGE (-316)
#define TQ_ERR_DISK_WRITE (-317)
#define TQ_ERR_BAD_CHECK_VALUE (-318)
#define TQ_ERR_FILE_TOO_LARGE (-319)
#define TQ_ERR_FILE_INCOMPLETE (-320)

#endif /* FERROW_CODES_H */
