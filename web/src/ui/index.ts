export { Dialog, focusableIn, trapTab, type DialogProps } from './Dialog';
export { Menu, type MenuItem, type MenuProps } from './Menu';
export { Segmented, type SegmentedProps } from './Segmented';
export { CenteredText } from './Spinner';
