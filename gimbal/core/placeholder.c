/* placeholder until the motion core lands */
typedef int gimbal_core_placeholder;
