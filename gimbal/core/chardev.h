/*
 * The driver's face to the kernel and to user space: module load and unload,
 * one character device per axis, and the ioctl dispatcher with its 16-byte
 * records. Plain C like the rest of the core; the kernel objects it needs
 * (device numbers, cdev, class, device, user memory) come through a services
 * table of their own that the kernel binding or a test fills.
 */
#ifndef GIMBAL_CORE_CHARDEV_H
#define GIMBAL_CORE_CHARDEV_H

#include "gimbal/core/motor.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fixed major of both axes; 0 would ask for one to be allocated. */
#define MOTOR_MAJOR 151
#define MOTOR_REGION_NAME "motor"

/* The kernel's internal device number layout: 12 bits major, 20 bits minor. */
#define GIMBAL_MINORBITS 20
#define GIMBAL_MKDEV(ma, mi) (((uint32_t)(ma) << GIMBAL_MINORBITS) | (uint32_t)(mi))
#define GIMBAL_MAJOR(devt) ((uint32_t)(devt) >> GIMBAL_MINORBITS)
#define GIMBAL_MINOR(devt) ((uint32_t)(devt) & ((1u << GIMBAL_MINORBITS) - 1))

/* ioctl commands: direction bits 30-31, size 16-29, type 8-15, number 0-7. */
#define MOTOR_IOC_TYPE 0xDE
#define MOTOR_IOC_MAXNR 4
#define MOTOR_IOC_GET_INFO 0x8010DE00u
#define MOTOR_IOC_GET_STATUS 0x8010DE01u
#define MOTOR_IOC_SET_LIMIT 0x4010DE02u
#define MOTOR_IOC_ACTION 0x4010DE03u
#define MOTOR_IOC_DUMP 0x0000DE04u

#define MOTOR_ACTION_TO_END 0
#define MOTOR_ACTION_ABS 1
#define MOTOR_ACTION_REL 2
#define MOTOR_ACTION_STOP 3
#define MOTOR_ACTION_CALIBRATE_SWEEP 4
#define MOTOR_ACTION_CALIBRATE_STAY 5

#define MOTOR_RECORD_SIZE 16

struct motor_info {
	uint16_t angle_range; /* end_angle - start_angle */
	uint16_t max_speed;
	uint16_t max_steps;
	int16_t phy_min_steps;
	int16_t phy_max_steps;
	int16_t step0_angle;
	int8_t forward_direction;
	uint8_t reserved[3];
};

struct motor_limit {
	int16_t min;
	int16_t max;
	uint8_t reserved[12];
};

struct motor_action {
	int32_t type;
	int32_t flags;
	int16_t speed;
	int16_t value; /* position, distance, or sense in the low byte */
	uint8_t reserved[4];
};

/*
 * Kernel objects of one axis. The create calls store what they made in the
 * device record (cdev, dev_class, device) and return 0 or a negative error
 * number; the copy calls return the number of bytes not copied, like the
 * kernel's. `user` addresses are the raw ioctl argument.
 */
struct gimbal_chardev_services {
	int (*register_region)(uint32_t devt, unsigned int count, const char *name);
	int (*alloc_region)(uint32_t *devt, unsigned int baseminor, unsigned int count,
			    const char *name);
	void (*unregister_region)(uint32_t devt, unsigned int count);
	int (*cdev_add)(struct motor_dev *dev);
	void (*cdev_del)(struct motor_dev *dev);
	int (*class_create)(struct motor_dev *dev, const char *name);
	void (*class_destroy)(struct motor_dev *dev);
	int (*device_create)(struct motor_dev *dev, const char *name);
	void (*device_destroy)(struct motor_dev *dev);
	unsigned long (*copy_to_user)(unsigned long user, const void *from, unsigned long n);
	unsigned long (*copy_from_user)(void *to, unsigned long user, unsigned long n);
	void *(*zalloc)(size_t size);
	void (*free)(void *p);
};

extern const struct gimbal_chardev_services *gimbal_chardev_svc;
void gimbal_chardev_services_install(const struct gimbal_chardev_services *services);

/* Module state: support flags and device slots, X first; the major in use. */
extern int32_t g_motor_support[MOTOR_AXIS_COUNT];
extern struct motor_dev *g_motor_devs[MOTOR_AXIS_COUNT];
extern int g_motor_major;

/* Load: 0, or -1 after undoing everything registered. */
int motor_init(void);
/* Unload: waits for any motion or calibration of an axis to end first. */
void motor_exit(void);

/* write_access: the file was opened for writing. 0 or -EACCES. */
int motor_open(struct motor_dev *dev, int write_access);
int motor_release(struct motor_dev *dev);
long motor_ioctl(struct motor_dev *dev, unsigned int cmd, unsigned long arg);
int motor_dump(struct motor_dev *dev);

#ifdef __cplusplus
}
#endif

#endif
